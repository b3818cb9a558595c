#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <array>

// A private program folder for one test, with XDG data and config homes inside it: while it exists
// VELMORA_HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into it, so nothing the programs write
// (Mail.ini, card/, the password key, the file association) reaches another test or the real home.
// The variables are restored when it goes, unless another home took its place.
class TestHome {
public:
    TestHome()
    {
        for (size_t i = 0; i < Variables.size(); ++i) {
            m_had[i] = qEnvironmentVariableIsSet(Variables[i]);
            m_old[i] = qgetenv(Variables[i]);
        }
        qputenv("VELMORA_HOME", QFile::encodeName(m_dir.path() + QLatin1Char('/')));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("xdg-config"))));
    }
    ~TestHome()
    {
        // A home made in its place meanwhile (m_home = std::make_unique<TestHome>()) stays in force.
        if (qgetenv("VELMORA_HOME") != QFile::encodeName(m_dir.path() + QLatin1Char('/')))
            return;
        for (size_t i = 0; i < Variables.size(); ++i) {
            if (m_had[i])
                qputenv(Variables[i], m_old[i]);
            else
                qunsetenv(Variables[i]);
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The program folder, without trailing separator.
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    QString configHome() const { return m_dir.filePath(QStringLiteral("xdg-config")); }

private:
    static constexpr std::array<const char*, 3> Variables{"VELMORA_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    QTemporaryDir m_dir;
    std::array<QByteArray, 3> m_old;
    std::array<bool, 3> m_had{};
};
