// The library exports its interface and nothing else: the entry points, the settings functions, the bounds-checked
// functions and the utility classes. Any other symbol that got out would bind to a host's own copy of the same code,
// and any that went missing would break the hosts that link it.

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The dynamic symbols that the file defines and that others can bind to, demangled, with the long names of the
// standard strings shortened. The variants of one constructor or destructor fall into one name.
std::set<std::string> ExportedSymbols(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto read = [&image]<typename T>(T& value, std::size_t offset) {
        if (offset > image.size() || sizeof(T) > image.size() - offset)
            throw std::runtime_error("the library file is truncated");
        std::memcpy(&value, image.data() + offset, sizeof(T));
    };

    Elf64_Ehdr header{};
    read(header, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("the library file is no 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        read(sections[i], header.e_shoff + i * header.e_shentsize);

    std::set<std::string> names;
    for (const Elf64_Shdr& table : sections) {
        if (table.sh_type != SHT_DYNSYM || table.sh_entsize == 0 || table.sh_link >= sections.size())
            continue;
        const Elf64_Shdr& strings = sections[table.sh_link];
        for (std::size_t i = 1; i < table.sh_size / table.sh_entsize; ++i) {
            Elf64_Sym symbol{};
            read(symbol, table.sh_offset + i * table.sh_entsize);
            const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL ||
                visibility == STV_HIDDEN || visibility == STV_INTERNAL)
                continue;
            std::string name;
            for (std::size_t at = strings.sh_offset + symbol.st_name; at < image.size() && image[at]; ++at)
                name += image[at];
            names.insert(name);
        }
    }

    std::set<std::string> readable;
    for (const std::string& name : names) {
        int status = 0;
        const std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
        std::string text = status == 0 ? demangled.get() : name;
        for (const auto& [from, to] :
             {std::pair{"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                        "std::string"},
              std::pair{"std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
                        "std::wstring"},
              std::pair{"[abi:cxx11]", ""}}) {
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, std::strlen(from), to);
        }
        readable.insert(text);
    }
    return readable;
}

const std::set<std::string> kExports = {
    // entry points
    "MMSetLogger",
    "MMSetLocalStorage",
    "MMIsUseLocalStorage(bool)",
    "MMSetAudioRegValue",
    "InitQor4Audio",
    "UnInitQor4Audio",
    "MMDoThreadHeartBeat",
    "MMCheckWizardStatus",
    "MMIsAudioDeviceNormal",
    "GetDevice(AudioCCdeviceID&, AudioCCdeviceID&, int&, int&)",
    "MMCreateAudioCC",
    "MMDestroyAudioCC",
    "MMCreateAudioWizardCtrl",
    "MMDestroyAudioWizardCtrl",
    "CreateAudioWizardInst",
    "DeleteAudioWizardInst",

    // persisted settings
    "SetValueToReg(char*, char*, bool)",
    "RemoveValueFromReg(char*)",
    "UpdateRegValue(char*, char*, bool)",

    // bounds-checked functions and their logger
    "memset_s",
    "memcpy_s",
    "memmove_s",
    "memcmp_s",
    "strcpy_s",
    "strnlen_s",
    "Kalmemcpy_s(void*, int, void const*, int)",
    "Kalstrcmp_s(char const*, char const*, unsigned long)",
    "safe_constraint_handler",
    "set_constraint_handler_s",
    "default_constraint_handler_s",
    "invoke_safe_mem_constraint_handler",
    "invoke_safe_str_constraint_handler",
    "safe_log",
    "safe_log_backtrace",
    "safe_init_logger",
    "safe_enable_backtrace",
    "GetSystemInfo()",

    // the utility library
    "jvoutil::Async::Async(std::function<std::shared_ptr<jvoutil::IAsyncPlatform> ()>)",
    "jvoutil::Async::addTimer(long, bool, std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::Async::asyncCall(std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::Async::asyncCancel(void*)",
    "jvoutil::Async::checkDepth()",
    "jvoutil::Async::checkOneTime(std::shared_ptr<jvoutil::Async::TimerItem>)",
    "jvoutil::Async::checkTimers()",
    "jvoutil::Async::delayCall(int, std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::Async::destroy()",
    "jvoutil::Async::getInstance()",
    "jvoutil::Async::initialize()",
    "jvoutil::Async::killTimer(void*)",
    "jvoutil::Async::onDispatchMainThread(void*)",
    "jvoutil::Async::onTick()",
    "jvoutil::Async::setupTimer(int, std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::Async::switchMainThread(std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::AsyncEvent::~AsyncEvent()",
    "typeinfo for jvoutil::AsyncEvent",
    "typeinfo name for jvoutil::AsyncEvent",
    "vtable for jvoutil::AsyncEvent",
    "jvoutil::AsyncUtil::asyncCall(std::function<void ()>)",
    "jvoutil::AsyncUtil::asyncCall(std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::AsyncUtil::asyncCancel(void*)",
    "jvoutil::AsyncUtil::delayCall(int, std::function<void ()>)",
    "jvoutil::AsyncUtil::delayCall(int, std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::AsyncUtil::destroyAsync()",
    "jvoutil::AsyncUtil::initAsync()",
    "jvoutil::AsyncUtil::killTimer(void*)",
    "jvoutil::AsyncUtil::setupTimer(int, std::function<void ()>)",
    "jvoutil::AsyncUtil::setupTimer(int, std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::AsyncUtil::switchMainThread(std::function<void ()>)",
    "jvoutil::AsyncUtil::switchMainThread(std::function<void ()>, jvoutil::AsyncUtil::AsyncDebugInfo const&)",
    "jvoutil::Async_Linux_Qt::Async_Linux_Qt(QWidget*)",
    "jvoutil::Async_Linux_Qt::destroy()",
    "jvoutil::Async_Linux_Qt::dispatchMainThread(void*)",
    "jvoutil::Async_Linux_Qt::event(QEvent*)",
    "jvoutil::Async_Linux_Qt::initialize(std::function<void ()>, std::function<void (void*)>)",
    "jvoutil::Async_Linux_Qt::killTimer(void*)",
    "jvoutil::Async_Linux_Qt::setupTimer()",
    "jvoutil::Async_Linux_Qt::setupTimer(int, std::function<void ()>)",
    "jvoutil::Async_Linux_Qt::verifyAccess()",
    "jvoutil::Async_Linux_Qt::~Async_Linux_Qt()",
    "non-virtual thunk to jvoutil::Async_Linux_Qt::event(QEvent*)",
    "non-virtual thunk to jvoutil::Async_Linux_Qt::~Async_Linux_Qt()",
    "typeinfo for jvoutil::Async_Linux_Qt",
    "typeinfo name for jvoutil::Async_Linux_Qt",
    "vtable for jvoutil::Async_Linux_Qt",
    "jvoutil::Base64Util::decode(char const*, int)",
    "jvoutil::Base64Util::decode(std::string const&)",
    "jvoutil::Base64Util::encode(char const*, int)",
    "jvoutil::Base64Util::encode(std::string const&)",
    "jvoutil::Base64Util::getDecodeLength(int)",
    "jvoutil::Base64Util::getEncodeLength(int, int)",
    "jvoutil::Base64Util::isBase64(std::string const&)",
    "jvoutil::Base64Util::tryDecode(std::string const&)",
    "jvoutil::CBase64Util_DecodeBase64Char(unsigned int)",
    "jvoutil::FuncParam::FuncParam(std::string const&, std::string const&, int)",
    "jvoutil::FuncParam::appendString(std::string&) const",
    "jvoutil::FuncParam::errorCodetoString(std::string const&, unsigned int)",
    "jvoutil::FuncParam::formatFunctionName(std::string const&)",
    "jvoutil::FuncParam::removeSensitiveInfo(char const*)",
    "jvoutil::FuncParam::removeSensitiveInfo(std::string const&)",
    "jvoutil::FuncParam::toString(bool)",
    "jvoutil::FuncParam::toString(char const*)",
    "jvoutil::FuncParam::toString(char)",
    "jvoutil::FuncParam::toString(double)",
    "jvoutil::FuncParam::toString(int)",
    "jvoutil::FuncParam::toString(long long)",
    "jvoutil::FuncParam::toString(long)",
    "jvoutil::FuncParam::toString(std::string const&)",
    "jvoutil::FuncParam::toString(unsigned char)",
    "jvoutil::FuncParam::toString(unsigned char*, int)",
    "jvoutil::FuncParam::toString(unsigned int)",
    "jvoutil::FuncParam::toString(unsigned long long)",
    "jvoutil::FuncParam::toString(unsigned long)",
    "jvoutil::FuncParam::toString(void const*)",
    "jvoutil::FuncParam::toString(void*)",
    "jvoutil::IAsyncPlatform::createInstance()",
    "typeinfo for jvoutil::IAsyncPlatform",
    "typeinfo name for jvoutil::IAsyncPlatform",
    "vtable for jvoutil::IAsyncPlatform",
    "jvoutil::JVO_Base64Decode(char const*, int, unsigned char*, int*)",
    "jvoutil::JVO_Base64Encode(unsigned char const*, int, char*, int*, int)",
    "jvoutil::LogFunction::writeBegin(std::initializer_list<jvoutil::FuncParam const*>) const",
    "jvoutil::LogFunction::~LogFunction()",
    "jvoutil::LogInstanceManager::LogInstanceManager()",
    "jvoutil::LogInstanceManager::addNotifiction(std::function<void (std::shared_ptr<jvoutil::ILogger>)>)",
    "jvoutil::LogInstanceManager::dumpPreSavedLogs()",
    "jvoutil::LogInstanceManager::getLineCapacity()",
    "jvoutil::LogInstanceManager::getLogger()",
    "jvoutil::LogInstanceManager::getLoggerUtil(std::string const&)",
    "jvoutil::LogInstanceManager::release()",
    "jvoutil::LogInstanceManager::setEnableLogFlag(bool)",
    "jvoutil::LogInstanceManager::setLineCapacity(int)",
    "jvoutil::LogInstanceManager::setLogger(std::shared_ptr<jvoutil::ILogger>)",
    "jvoutil::LogInstanceManager::sharedInstance()",
    "jvoutil::LogInstanceManager::writeLog(jvoutil::log_level, std::string const&, std::string const&)",
    "jvoutil::LogInstanceManager::writeLogInternal(jvoutil::log_level, std::string const&, std::string const&)",
    "jvoutil::LoggerUtil::LoggerUtil(std::string const&)",
    "jvoutil::LoggerUtil::addBlacklist(std::string const&)",
    "jvoutil::LoggerUtil::addNotifiction(std::function<void (std::shared_ptr<jvoutil::ILogger>)>)",
    "jvoutil::LoggerUtil::dumpBlacklist()",
    "jvoutil::LoggerUtil::getDetailedFuncName(std::string const&, std::string const&)",
    "jvoutil::LoggerUtil::getLineCapacity()",
    "jvoutil::LoggerUtil::getLogger()",
    "jvoutil::LoggerUtil::getModuleName()",
    "jvoutil::LoggerUtil::setLineCapacity(int)",
    "jvoutil::LoggerUtil::setLogger(std::shared_ptr<jvoutil::ILogger>)",
    "jvoutil::LoggerUtil::setModuleName(std::string const&)",
    "jvoutil::LoggerUtil::sharedInstance(std::string const&)",
    "jvoutil::LoggerUtil::writeLog(jvoutil::log_level, std::string const&)",
    "jvoutil::LoggerUtil::~LoggerUtil()",
    "typeinfo for jvoutil::LoggerUtil",
    "typeinfo name for jvoutil::LoggerUtil",
    "vtable for jvoutil::LoggerUtil",
    "jvoutil::StringUtil::compare(std::string const&, std::string const&)",
    "jvoutil::StringUtil::compare(unsigned char const*, unsigned char const*, unsigned int)",
    "jvoutil::StringUtil::compareIgnoreCase(std::string const&, std::string const&)",
    "jvoutil::StringUtil::contains(std::string const&, char)",
    "jvoutil::StringUtil::format(char const*, ...)",
    "jvoutil::StringUtil::getUUID()",
    "jvoutil::StringUtil::isAlphabetNum(char)",
    "jvoutil::StringUtil::isDigits(std::string const&)",
    "jvoutil::StringUtil::isValidEmail(std::string const&)",
    "jvoutil::StringUtil::removeCharactor(std::string const&, char)",
    "jvoutil::StringUtil::replaceStr(std::string const&, std::string const&, std::string const&)",
    "jvoutil::StringUtil::split(std::string const&, std::string const&)",
    "jvoutil::StringUtil::splitByString(std::string const&, std::string const&)",
    "jvoutil::StringUtil::toLower(std::string const&)",
    "jvoutil::StringUtil::toLower(std::wstring const&)",
    "jvoutil::StringUtil::toUpper(std::string const&)",
    "jvoutil::StringUtil::toUpper(std::wstring const&)",
    "jvoutil::StringUtil::trim(std::string const&, char)",
    "jvoutil::StringUtil::trimEx(std::string const&, std::string const&)",
    "jvoutil::StringUtil::truncate(std::string const&, char)",
    "jvoutil::StringUtil::unicodetoUtf8(std::wstring const&)",
    "jvoutil::StringUtil::unicodetoUtf8(wchar_t const*)",
    "jvoutil::StringUtil::utf8toUnicode(char const*)",
    "jvoutil::StringUtil::utf8toUnicode(std::string const&)",
    "jvoutil::addMask(std::string, unsigned long, unsigned long)",
    "jvoutil::initModule()",
    "jvoutil::isModuleUnloaded()",
    "jvoutil::isValidBase64Charactor(std::string const&)",
    "jvoutil::unInitModule()",
};

TEST(ExportsTest, LibraryExportsItsInterfaceAndNothingElse)
{
    const std::set<std::string> exported = ExportedSymbols(VYX_LIBRARY_FILE);

    std::vector<std::string> unexpected;
    std::set_difference(exported.begin(), exported.end(), kExports.begin(), kExports.end(),
                        std::back_inserter(unexpected));
    std::vector<std::string> missing;
    std::set_difference(kExports.begin(), kExports.end(), exported.begin(), exported.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(unexpected.empty()) << "exported, though no part of the interface:\n"
                                    << testing::PrintToString(unexpected);
    EXPECT_TRUE(missing.empty()) << "not exported:\n" << testing::PrintToString(missing);
}

} // namespace
