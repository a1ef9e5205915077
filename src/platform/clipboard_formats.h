#pragma once

// Every format on the clipboard as bytes, and all of them put back: what the clipboard held
// before this program borrowed it for a paste or a copy, kept whole.
//
//   Windows: each format the clipboard lists (EnumClipboardFormats), standard ones named
//            "#<number>", registered ones by their registered name; the data of formats that
//            are memory blocks (text, DIB images, HTML, rich text, the private formats of
//            applications) and enhanced metafiles. Formats held as other GDI objects (CF_BITMAP,
//            which Windows derives from the DIB again, palettes, metafile pictures, owner
//            display) are not kept. Putting back empties the clipboard and sets every format
//            saved, with a hidden window of this process as the owner.
//   Linux:   not offered (null in the aggregate): Qt's clipboard reads every MIME type of the
//            selection's owner there.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace dorvella::platform {

// The clipboard's formats, in the order it lists them, each with its name and bytes.
using ClipboardFormatList = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

class ClipboardFormats {
public:
    virtual ~ClipboardFormats() = default;

    // Every format the clipboard holds; an empty list for an empty clipboard. An error when
    // the clipboard stayed open in another program (ERROR_CODE_ACCESS_DENIED).
    virtual Result<ClipboardFormatList> save() = 0;
    // Empties the clipboard and puts `formats` on it; an empty list leaves it empty.
    virtual Result<void> restore(const ClipboardFormatList& formats) = 0;
};

}  // namespace dorvella::platform
