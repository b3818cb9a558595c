#pragma once

#include <QByteArray>
#include <QDateTime>

// RFC 5322 §3.3 date-time, e.g. "Tue, 5 Jan 2027 09:04:03 +0800": English names whatever the
// locale, day without leading zero, the offset of the given time from UTC.
QByteArray formatMailDate(const QDateTime& time);
