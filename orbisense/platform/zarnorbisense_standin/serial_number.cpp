/*
 * Reads the first word of the serial-number file, giving none for an empty file or a word over 64
 * characters.
 */
#include "zarnorbisense/serial_number.h"

#include <fstream>

namespace ZarnOrbisense::Utils {

boost::optional<std::string> GetSerialNumber()
{
    std::ifstream in(kSerialNumberPath);
    std::string word;
    if (!(in >> word) || word.size() > 64) return boost::none;
    return word;
}

} // namespace ZarnOrbisense::Utils
