#pragma once

#include <QString>
#include <exception>

// The one error type of Velmora. Every failure that reaches the user carries the exact text
// that the standard error box shows; handlers catch it at their top.
class VelmoraError : public std::exception {
public:
    explicit VelmoraError(QString text, QString reason = {})
        : m_text(std::move(text)), m_reason(std::move(reason)), m_utf8(m_text.toUtf8())
    {
    }

    const QString& text() const noexcept { return m_text; }
    // The system's reason alone, where the text names one ("No space left on device"); else the text.
    const QString& reason() const noexcept { return m_reason.isEmpty() ? m_text : m_reason; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    // "Cannot open file \"%s\". %s" and "Cannot create file \"%s\". %s": the full path and the system's reason.
    static VelmoraError cannotOpen(const QString& path, const QString& reason);
    static VelmoraError cannotCreate(const QString& path, const QString& reason);

private:
    QString m_text;
    QString m_reason;
    QByteArray m_utf8;
};

// The system's reason for errno in Chinese, its own words after it: "磁盘空间已满（No space left on
// device）". Reasons without a Chinese text of ours give the system's words alone.
QString SystemErrorText(int error);
