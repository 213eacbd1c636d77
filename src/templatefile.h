// SPDX-License-Identifier: LGPL-3.0-or-later
// Card templates: the check of a candidate file and its store into a slot's file.
#pragma once

#include <QString>

#include <FreeImage.h>

#include <functional>

namespace templatefile {

struct Check
{
    enum Outcome {
        Accepted,
        Unreadable, // cannot be opened or read at all
        WrongFormat, // not a 1-bit BMP
        WrongSize, // not the card's size in either orientation
    };
    Outcome outcome = Unreadable;
    FIBITMAP *image = nullptr; // the decoded picture, owned by the caller, whatever the outcome
    int longSide = 0;
    int shortSide = 0;
};

// Loads `path` and checks it against a card of maxL x minL pixels, either way round.
Check check(const QString &path, int maxL, int minL);

// The window's text for a refusal of check() (empty for Accepted).
QString checkText(Check::Outcome outcome, int maxL, int minL);

// Stores `image` in place of the file at `targetPath` (links followed, also a dangling one,
// unless a link on the way belongs to another account that does not own the link's directory
// (or root); links are never replaced themselves, and a link swapped in while the store runs
// is replaced, never followed), atomically, shared with a group-writable directory's group. Returns
// why it failed, empty on success; the old file is then unchanged.
QString store(const QString &targetPath, FIBITMAP *image);

// A stored template opened for its preview through the links a store would follow (never a
// link, nor anything but a regular file, put in its place meanwhile). path() names the open
// file (/proc/self/fd/N) while this lives; empty when there is nothing to show.
class StoredFile
{
public:
    explicit StoredFile(const QString &slotPath);
    ~StoredFile();
    StoredFile(const StoredFile &) = delete;
    StoredFile &operator=(const StoredFile &) = delete;

    QString path() const;

private:
    int m_fd = -1;
};

// For the project's tests: runs where a store or a preview has chosen the file it writes or
// reads and has not yet done so, the moment at which another account could swap a link in.
// Empty: nothing.
void setAfterLookHookForTests(std::function<void()> hook);

// The window's text for a failed store with reason `why`.
QString storeFailedText(const QString &why);

// The slots and their files in the application directory.
struct Slot
{
    const char *name; // as scripts name it
    const char *fileName;
};
constexpr Slot kSlots[] = {
    {"print-front", "kValid.bmp"},
    {"print-back", "kValidR.bmp"},
    {"erase-front", "erasing_custom.bmp"},
    {"erase-back", "erasing_custom_r.bmp"},
};

} // namespace templatefile
