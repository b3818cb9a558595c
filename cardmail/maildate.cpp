/*
 * Builds the date text from one QDateTime, taking clock fields and UTC offset from the same value
 * so that they agree.
 */
#include "cardmail/maildate.h"

QByteArray formatMailDate(const QDateTime& time)
{
    // Starts at Monday because dayOfWeek() runs from 1 (Monday) to 7 (Sunday); time must be valid,
    // as an invalid date gives 0.
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = time.date();
    const QTime clock = time.time();
    const int offsetMinutes = time.offsetFromUtc() / 60;
    // The sign is written separately, so hours and minutes are split from the magnitude: -210
    // minutes gives 210, then "-0330".
    const int absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return QByteArray(days[date.dayOfWeek() - 1]) + ", " + QByteArray::number(date.day()) + ' ' +
           months[date.month() - 1] + ' ' + QByteArray::number(date.year()) + ' ' +
           QByteArray::number(clock.hour()).rightJustified(2, '0') + ':' +
           QByteArray::number(clock.minute()).rightJustified(2, '0') + ':' +
           QByteArray::number(clock.second()).rightJustified(2, '0') + ' ' + (offsetMinutes < 0 ? '-' : '+') +
           QByteArray::number(absolute / 60).rightJustified(2, '0') +
           QByteArray::number(absolute % 60).rightJustified(2, '0');
}
