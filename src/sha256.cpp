// SPDX-License-Identifier: LGPL-3.0-or-later
#include "sha256.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <memory>

namespace sha256 {

namespace {

// Should libcrypto refuse (a provider set-up that leaves SHA-256 out), the record still gets
// its digest, only slower.
QByteArray portableDigest(const char *data, qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 at = 0; at < size; at += 1 << 20)
        hash.addData(data + at, int(qMin<qint64>(size - at, 1 << 20)));
    return hash.result();
}

} // namespace

// libcrypto uses the processor's SHA instructions where it has them: several times Qt's
// portable code, which kept a 2 GiB firmware waiting some 14 s before its first piece.
QString hex(const char *data, qint64 size)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1
        || (size > 0 && EVP_DigestUpdate(context.get(), data, size_t(size)) != 1)
        || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return QString::fromLatin1(portableDigest(data, size).toHex());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace sha256
