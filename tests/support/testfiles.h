// Files for the tests: contents made up, written and read back.
#pragma once

#include <QByteArray>
#include <QString>

// size bytes that repeat nowhere near as often as a text would; the same seed gives the same bytes.
QByteArray pattern(int size, int seed);
// Writes content to path, creating its folder; false on failure.
bool writeFile(const QString &path, const QByteArray &content);
// The content of path, or "<missing>".
QByteArray readFile(const QString &path);
