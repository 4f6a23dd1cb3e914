// Where the host writes the hair data of a frame for the hair-primitive
// library: a folder of this process's own (made once, readable by its user
// only, removed when the process ends), never a fixed path every process
// on the machine would share.
#pragma once

#include <string>

namespace HairKl {

// "<folder>/kalohair.dra"; the folder lies in `base` (the host's folder 29;
// the system's temporary folder when that is empty). "" when no folder
// could be made.
const std::string& draFilePath();
std::string makeDraFilePath(const std::string& base);

}  // namespace HairKl
