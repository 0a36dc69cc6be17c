// What the agent window and the run without a window share: the window's languages and places,
// and the command line's language argument.
#pragma once

#include <QPoint>
#include <QStringList>
#include <optional>

// The window's languages: English (0) and Icelandic (1).
constexpr quint8 WindowLanguages = 2;

// Where the window first appears, and its left edge while a job hides it.
constexpr QPoint WindowDesignPosition{208, 196};
constexpr int WindowHiddenX = -5000;

// The language that the command line's second argument selects, if any: it must begin with a digit
// from 1 to 9 and be an integer from 0 to 255.
std::optional<quint8> languageArgument(const QStringList &arguments);
