#pragma once

// This program replaces the global allocation functions, so that a test can count what a step allocates.
namespace test {

/// Allocations made on this thread so far, through operator new in any of its forms and through OpenSSL.
int AllocationsOnThisThread();

/// Whether OpenSSL's allocations are counted too: it takes an allocator only before its first allocation.
bool CountsOpenSslAllocations();

} // namespace test
