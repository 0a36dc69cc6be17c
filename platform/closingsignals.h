// The closing signals (SIGTERM, SIGINT, SIGHUP) as a Qt signal on the event loop: the handler only
// writes the signal's number into a socket pair, whose other end a socket notifier reads.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

class ClosingSignals : public QObject
{
    Q_OBJECT

public:
    // Takes over the three signals; one instance at a time. Needs the event dispatcher.
    explicit ClosingSignals(QObject *parent = nullptr);
    // Gives the signals back to their default action.
    ~ClosingSignals() override;

    // "SIGTERM", "SIGINT" or "SIGHUP".
    static QString name(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier *m_notifier = nullptr;
};
