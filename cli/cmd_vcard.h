#pragma once

#include "cardrecord/vcardexchange.h"

#include <QString>
#include <memory>
#include <optional>

class Command;
class QCommandLineOption;
class QCommandLineParser;

// velmora export CARD.obn [-o FILE.vcf] [--vcard 2.1|3.0|4.0] [--charset utf-8|gb18030]
std::unique_ptr<Command> MakeExportCommand();
// velmora import FILE.vcf -o CARD.obn | --all DIR
std::unique_ptr<Command> MakeImportCommand();

// The vCard version of --vcard ("2.1", "3.0", "4.0"); none for another word.
std::optional<VCard::Version> VCardVersionOf(const QString& word);
// --vcard, when given, into options.version; the usage problem when its word is no version.
std::optional<QString> TakeVersionOption(const QCommandLineParser& parser, const QCommandLineOption& option,
                                         VCard::WriteOptions& options);
