#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The card, its files and its messages are bytes in the card's character set: GBK (code page
// 936) for every character GBK holds, byte for byte as ever, and GB18030 (China's national
// standard, a superset of GBK) for the characters GBK lacks: rare name characters such as 䶮,
// 𠮷, emoji. Text becomes QString only at the edges that show it or take it from the user; these
// calls are that edge. (The namespace keeps its old name: every GBK byte string is one here.)
namespace Gbk {
QString toUnicode(const QByteArray& bytes);
// Only what no charset can hold (an unpaired surrogate) becomes '?'; see encodable().
QByteArray fromUnicode(const QString& text);
// Whether every character of text can be stored.
bool encodable(const QString& text);
// How many bytes the character at `at` takes: 1 (ASCII, and 0x80), 2 (GBK), 4 (GB18030).
qsizetype CharacterLength(const QByteArray& bytes, qsizetype at);
// Whether a charset label (any letter case) names the GB family that this codec reads: GB2312,
// GBK, GB18030 and their other names. The one list of them.
bool IsGbLabel(QByteArrayView label);
} // namespace Gbk
