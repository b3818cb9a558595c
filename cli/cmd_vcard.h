#pragma once

#include <QStringList>

// velmora export CARD.obn [-o FILE.vcf] [--vcard 2.1|3.0|4.0] [--charset utf-8|gb18030]
int cmdExport(const QStringList& args);
// velmora import FILE.vcf -o CARD.obn | --all DIR
int cmdImport(const QStringList& args);
