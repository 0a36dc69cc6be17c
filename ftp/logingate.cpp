// The login that other connections wait for.
#include "logingate.h"

void LoginGate::decide(bool loggedIn)
{
    m_state = loggedIn ? State::Open : State::Shut;
    emit decided();
}
