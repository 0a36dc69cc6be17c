// Whether one connection's login succeeded, for the connections that send USER only once it did:
// a wrong password then fails once on the server, not once a connection. Decided once a run, from
// any thread; the waiting connections' threads are woken by the signal.
#pragma once

#include <QObject>

#include <atomic>

class LoginGate : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Pending,
        Open, // logged in
        Shut, // the login failed
    };

    State state() const { return m_state.load(); }
    // Pending again, for the next run.
    void reset() { m_state = State::Pending; }
    void decide(bool loggedIn);

signals:
    void decided();

private:
    std::atomic<State> m_state = State::Pending;
};
