// SPDX-License-Identifier: LGPL-3.0-or-later
// A file named on the command line, reached by the argument's own bytes.
#pragma once

#include <QByteArray>
#include <QString>

// Qt decodes arguments in the locale's encoding and cannot give back bytes outside it: a
// folder named in GBK under a UTF-8 locale comes out as U+FFFD, and that name opens nothing.
// The bytes as given are opened instead (O_PATH: nothing is read, and a named pipe does not
// block), and the descriptor is handed on as /proc/self/fd/N.
class ArgumentFile
{
public:
    explicit ArgumentFile(const QByteArray &raw);
    ~ArgumentFile();
    ArgumentFile(const ArgumentFile &) = delete;
    ArgumentFile &operator=(const ArgumentFile &) = delete;

    // A path that reaches the file: the argument itself where it decodes and encodes back to
    // the same bytes (or cannot be opened at all, so that the usual refusal follows), else
    // the descriptor's /proc/self/fd/N.
    QString path() const { return m_path; }
    // The argument as shown to the operator (undecodable bytes as U+FFFD); it ends as the
    // file's name ends, so its extension still tells what the file holds.
    QString name() const { return m_name; }

private:
    QString m_path;
    QString m_name;
    int m_fd = -1;
};
