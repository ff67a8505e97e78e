/*
 * Implements the services that the audio library calls back into: log lines and telemetry go to
 * standard error, settings to an INI file, and configuration questions are answered from a map of
 * switches. Each save or delete opens the file afresh and syncs it, so no settings stay cached in
 * the object between calls. Load goes the other way and builds the start-up settings, keeping a
 * default wherever the file has no usable value. Mutexes keep output lines whole and file changes
 * in sequence when several threads call.
 */
#include "HostServices.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <iostream>

namespace host {

void StderrLogger::write(jvoutil::log_level level, const std::string& module, const std::string& text)
{
    // The terminal shows the call's events; the library's own lines only when asked for.
    if (!m_verbose)
        return;
    // Taken only when there is something to print; m_verbose is const and needs no lock.
    const std::lock_guard lock(m_mutex);
    std::cerr << module << ' ' << static_cast<int>(level) << ' ' << text << '\n';
}

namespace {

std::string SettingsFileName()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return (folder + "/vyx-host/settings.ini").toStdString();
}

QString KeyOf(const std::string& path, const std::string& key)
{
    // QSettings treats the slash as a group separator, so the path becomes the INI section and the
    // key an entry in it.
    return QString::fromStdString(path + "/" + key);
}

} // namespace

SettingsFile::SettingsFile() : m_file(SettingsFileName()) {}

bool SettingsFile::saveAsStringWithPath(const std::string& path, const std::string& key, const std::string& value)
{
    const std::lock_guard lock(m_mutex);
    QSettings settings(QString::fromStdString(m_file), QSettings::IniFormat);
    settings.setValue(KeyOf(path, key), QString::fromStdString(value));
    // Writes the change out now, so that the status below covers the file access and not just the
    // change in memory.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool SettingsFile::deleteKeyWithPath(const std::string& path, const std::string& key)
{
    const std::lock_guard lock(m_mutex);
    QSettings settings(QString::fromStdString(m_file), QSettings::IniFormat);
    // Removing a key that does not exist is no error for QSettings, so deleting twice still
    // reports success.
    settings.remove(KeyOf(path, key));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Starts from the structure's own defaults and overwrites only what the file supplies, so a
// missing file yields plain defaults.
StdAudioRegValue SettingsFile::Load() const
{
    StdAudioRegValue value;
    QSettings settings(QString::fromStdString(m_file), QSettings::IniFormat);
    const auto number = [&](const char* key, int& field) {
        bool ok = false;
        // An absent key gives an empty string, which toInt rejects just like text that is no
        // number. In both cases the field keeps its default.
        const int read = settings.value(KeyOf(kAudioSettingsPath, key)).toString().toInt(&ok);
        if (ok)
            field = read;
    };
    number("QOR_Audio_Wizard_RUNNED", value.m_nWizardRunned);
    number("QOR_Audio_AGC", value.m_nAGC);
    number("QOR_Audio_Original_Sound", value.m_nOriginalSound);
    number("QOR_Audio_BNR_New", value.m_nBNR);
    number("QOR_Audio_BNR_Mode", value.m_nBNRMode);
    number("QOR_Audio_InputAsd", value.m_nInputASD);
    number("QOR_Audio_OutputAsd", value.m_nOutputASD);

    // The chosen devices and those that await their test.
    const auto text = [&](const std::string& key, std::string& field) {
        // Unlike the numbers, an entry that is present but empty counts, and replaces the default
        // with an empty string.
        const QVariant read = settings.value(KeyOf(kAudioSettingsPath, key));
        if (read.isValid())
            field = read.toString().toStdString();
    };
    // The members are references into `value`, so filling them fills the result. Their order must
    // match the lists below: most share one type, and the compiler would not notice a swap.
    struct DeviceKeys {
        std::string prefix;
        std::string& friendlyName;
        std::string& coreId;
        int& waveId;
        std::string& guid;
        std::string& interfaceId;
        std::string& shortName;
    };
    for (const DeviceKeys& device :
         {DeviceKeys{"QORRecord.", value.m_InitInputFriendlyName, value.m_InitInputCoreID, value.m_nInitInputWaveID,
                     value.m_InitInputGUID, value.m_InitInputInterfaceID, value.m_InitInputShortName},
          DeviceKeys{"QORPlay.", value.m_InitOutputFriendlyName, value.m_InitOutputCoreID, value.m_nInitOutputWaveID,
                     value.m_InitOutputGUID, value.m_InitOutputInterfaceID, value.m_InitOutputShortName},
          DeviceKeys{"QORTERecord.", value.m_TestInputFriendlyName, value.m_TestInputCoreID, value.m_nTestInputWaveID,
                     value.m_TestInputGUID, value.m_TestInputInterfaceID, value.m_TestInputShortName},
          DeviceKeys{"QORTEPlay.", value.m_TestOutputFriendlyName, value.m_TestOutputCoreID, value.m_nTestOutputWaveID,
                     value.m_TestOutputGUID, value.m_TestOutputInterfaceID, value.m_TestOutputShortName}}) {
        // The prefix ends in a dot and forms part of the key, as in "QORRecord.sFriendlyName".
        text(device.prefix + "sFriendlyName", device.friendlyName);
        text(device.prefix + "sCoreID", device.coreId);
        number((device.prefix + "nWaveID").c_str(), device.waveId);
        text(device.prefix + "sGUID", device.guid);
        text(device.prefix + "sInterfaceID", device.interfaceId);
        text(device.prefix + "sShortName", device.shortName);
    }
    number("QORTEPlay.nSpkExist", value.m_nTestOutputExist);
    return value;
}

// Only booleans can be switched, so strings and unsigned numbers are answered with the caller's
// default.
std::string MeetingConfig::GetString(const std::string&, const std::string& defaultValue)
{
    return defaultValue;
}

bool MeetingConfig::GetBool(const std::string& key, bool defaultValue)
{
    // The key is compared whole, slashes included. A switch stored as false still overrides a
    // default of true.
    const auto found = switches.find(key);
    return found == switches.end() ? defaultValue : found->second;
}

unsigned int MeetingConfig::GetUInt(const std::string&, unsigned int defaultValue)
{
    return defaultValue;
}

void TelemetrySender::SendTelemetryEvent(int code, const std::string&, int, const std::string& json)
{
    if (!m_verbose)
        return;
    const std::lock_guard lock(m_mutex);
    std::cerr << "telemetry event " << code << (json.empty() ? "" : ": ") << json << '\n';
}

void TelemetrySender::SendTelemetryQuality(const std::string& category, const std::string& mediaType,
                                           const std::string& type, const std::string& sessionId, const std::string&,
                                           const std::string&, const std::string& payload)
{
    if (!m_verbose)
        return;
    const std::lock_guard lock(m_mutex);
    // Prints the size of the payload rather than its contents, which keeps each report to one
    // short line.
    std::cerr << "telemetry " << category << '/' << mediaType << '/' << type << " session " << sessionId << ": "
              << payload.size() << " bytes\n";
}

} // namespace host
