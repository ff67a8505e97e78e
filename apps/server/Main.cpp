// vyx-server [--listen ADDR:PORT] [--cert FILE --key FILE] [--write-cert FILE] [--max-strangers N]
//            [--handshake-threads N]

#include "server/Server.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

struct ListenAddress {
    std::string address;
    uint16_t port = 0;
};

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8080" gives "::1" and 8080.
// Port 0 is accepted. Throws std::runtime_error for anything else that does not fit.
ListenAddress ParseListen(const std::string& text)
{
    const size_t colon = text.rfind(':');
    // Refuses a missing colon, an empty address as in ":80" and an empty port as in "host:".
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::runtime_error("--listen wants ADDR:PORT, not " + text);
    const std::string port = text.substr(colon + 1);
    size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(port, &used);
    } catch (const std::exception&) {
        // The port is not empty here, so 0 can never equal its size and the check below refuses
        // it. That check also catches trailing text: "80x" uses 2 of 3 characters. "-1" wraps to a
        // huge number and fails the range.
        used = 0;
    }
    if (used != port.size() || number > UINT16_MAX)
        throw std::runtime_error("not a port: " + port);
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    return {address, static_cast<uint16_t>(number)};
}

void WriteCertificate(const std::string& path, const std::string& pem)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << pem;
    // A stream that has failed stays failed, so this one check covers opening, writing and
    // flushing.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

// Returns 2 for a bad command line, 1 without a ticket and 0 after a stop signal; other failures
// leave as exceptions, which main turns into 1.
int Run(int argc, char** argv)
{
    CLI::App app("A small conference server for the audio client.", "vyx-server");
    std::string listen = "127.0.0.1:0";
    server::Config config;
    std::string writeCertificate;
    app.add_option("--listen", listen, "address and port; port 0 takes any free port");
    app.add_option("--cert", config.certificateFile, "the server's certificate chain, PEM");
    app.add_option("--key", config.keyFile, "the certificate's private key, PEM");
    app.add_option("--write-cert", writeCertificate, "where to write the public certificate");
    app.add_option("--max-strangers", config.maxStrangers,
                   "connections held at once that have not shown the ticket; a newer one closes the oldest")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1000000}));
    app.add_option(
           "--handshake-threads", config.handshakeThreads,
           "threads for the TLS handshakes of new connections; 0: two fewer than the cores it may run on, 1 to 8")
        ->capture_default_str()
        ->check(CLI::Range(size_t{0}, size_t{64}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "vyx-server: " << error.what() << '\n';
        return 2;
    }

    const char* ticket = std::getenv("VYX_TICKET");
    // An empty variable counts as unset, so the server never starts with an empty ticket.
    if (!ticket || !*ticket) {
        std::cerr << "vyx-server: VYX_TICKET is not set; refusing to start\n";
        return 1;
    }
    const ListenAddress where = ParseListen(listen);
    config.address = where.address;
    config.port = where.port;
    config.ticket = ticket;

    // The signals are taken by sigwait below, on this thread alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the server is made: new threads inherit this mask. With the signals
    // unblocked in one of them, SIGINT could end the process there without reaching sigwait and
    // Stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    server::Server server(std::move(config));
    server.Start();
    if (!writeCertificate.empty())
        WriteCertificate(writeCertificate, server.Certificate());
    // Printed after Start, when a requested port 0 has become a real one, and after the
    // certificate is written, so whoever waits for this line can already read the file. std::endl
    // flushes it even into a pipe.
    std::cout << "listening on " << server.Address() << ':' << server.Port() << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vyx-server: " << error.what() << '\n';
        return 1;
    }
}
