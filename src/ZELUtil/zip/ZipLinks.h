// Symbolic links stored in an archive (a Unix host's S_IFLNK mode, the target
// as the item's data), and when one may be restored as a link.
#ifndef ZELUTIL_ZIP_ZIPLINKS_H
#define ZELUTIL_ZIP_ZIPLINKS_H

#include <cstddef>
#include <string>

namespace zel {
namespace zip {

// Longest target restored; a longer item is not a link any system makes.
constexpr std::size_t kMaxLinkTarget = 4095;

// True when a link whose folder lies depth folders below the destination,
// pointing at target, resolves inside the destination, judged from the text
// alone, component by component ('/' and '\' both separate):
//  - an absolute target ("/x", "\x", "C:x") never does;
//  - ".." may only lead the target (a ".." after a name could climb out of a
//    folder that is itself a link), and may climb at most depth levels;
//  - an empty target, one longer than kMaxLinkTarget, or one holding a zero
//    byte is refused.
// Links made this way only ever point inside, so following a chain of them
// stays inside too; extraction never writes through any link.
bool linkStaysInside(const std::string& target, std::size_t depth);

}  // namespace zip
}  // namespace zel

#endif  // ZELUTIL_ZIP_ZIPLINKS_H
