// SPDX-License-Identifier: LGPL-3.0-or-later
// A file named on the command line, reached by the argument's own bytes.
#include "argumentfile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

ArgumentFile::ArgumentFile(const QByteArray &raw)
    : m_path(QFile::decodeName(raw))
    , m_name(m_path)
{
    if (QFile::encodeName(m_path) == raw)
        return;
    m_fd = ::open(raw.constData(), O_PATH | O_CLOEXEC);
    if (m_fd >= 0)
        m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

ArgumentFile::~ArgumentFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
