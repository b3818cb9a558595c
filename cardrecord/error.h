#pragma once

#include <QString>
#include <exception>

// The one error type of Velmora. Every failure that reaches the user carries the exact text
// that the standard error box shows; handlers catch it at their top.
class VelmoraError : public std::exception {
public:
    explicit VelmoraError(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    // "Cannot open file \"%s\". %s" and "Cannot create file \"%s\". %s": the full path and the system's reason.
    static VelmoraError cannotOpen(const QString& path, const QString& reason);
    static VelmoraError cannotCreate(const QString& path, const QString& reason);

private:
    QString m_text;
    QByteArray m_utf8;
};
