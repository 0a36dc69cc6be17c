// One running dial of the NetworkManager binding: brings a profile up with nmcli in the
// background and posts its progress to the notify window as dial notifications.
#pragma once

#include "nmclirunner.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <memory>

class QTemporaryDir;

class NmcliDial : public QObject
{
    Q_OBJECT

public:
    // password empty: nmcli uses what the profile stores.
    static void start(const QString &program, const NmProfile &profile, const QString &setting,
                      const QString &password, QObject *notifier);
    // Stops the dial of that profile, if one runs.
    static void cancel(const QString &uuid);
    ~NmcliDial() override;

private:
    NmcliDial(const QString &uuid, QObject *notifier);
    bool writeSecrets(const QString &setting, const QString &password);
    void post(ras::Dword state, ras::Dword error);
    void finish(int exitCode, QProcess::ExitStatus status);
    void end();

    QString m_uuid;
    QPointer<QObject> m_notifier;
    QProcess m_process;
    std::unique_ptr<QTemporaryDir> m_secretDir;
    QString m_secretFile;
    ras::Dword m_state = 0;
};
