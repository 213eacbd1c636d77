// SPDX-License-Identifier: LGPL-3.0-or-later
// Fuzzes the S-record check of firmware files. The first input byte picks the file name
// (even: a .mot name, odd: another name); the rest is the file.
#include "srecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool motName = (data[0] & 1) == 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const qint64 length = qint64(size - 1);

    const srecord::Verdict verdict =
        srecord::check(motName ? QStringLiteral("fw.mot") : QStringLiteral("fw.bin"), text, length);
    qint64 lines = 1;
    for (qint64 i = 0; i < length; ++i)
        lines += text[i] == '\n';

    switch (verdict.kind) {
    case srecord::Verdict::Damaged:
        // A real line of the file, or the one just behind it for a missing end record.
        if (verdict.line < 1 || verdict.line > lines + 1
            || verdict.problem == srecord::Problem::None || verdict.reason().isEmpty())
            abort();
        break;
    case srecord::Verdict::Ok:
    case srecord::Verdict::NotSRecord:
        if (verdict.problem != srecord::Problem::None)
            abort();
        break;
    default:
        abort();
    }
    if (motName && verdict.kind == srecord::Verdict::NotSRecord)
        abort();

    // What is S-record text by its content is judged the same under a .mot name.
    if (!motName && verdict.kind != srecord::Verdict::NotSRecord) {
        const srecord::Verdict named = srecord::check(QStringLiteral("fw.mot"), text, length);
        if (named.kind != verdict.kind || named.line != verdict.line
            || named.problem != verdict.problem)
            abort();
    }
    return 0;
}
