// Mail.ini: the profile reader, its values, a change, and the settings read from it.
#include "cardrecord/error.h"
#include "mail/inifile.h"
#include "mail/mailsettings.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini = IniFile::fromBytes(bytes);
    for (const char* section : {"Pop3", "Smtp", "Email", "Send"})
        for (const char* key : {"ServerName", "ServerPort", "Security", "PersonalEmail", "AttachVCard"})
            if (const auto value = ini.value(section, key)) {
                // A VelmoraError from text that gives no port is an expected outcome, so it is
                // swallowed for each value; any other exception still escapes and ends the run.
                try {
                    PortFromText(*value);
                } catch (const VelmoraError&) {
                }
            }
    // The value is up to 16 raw input bytes, line breaks and NULs included, so toBytes has to
    // write text no settings form would give.
    ini.setValue("Pop3", "ServerName", bytes.left(16));
    ini.toBytes();
    return 0;
}
