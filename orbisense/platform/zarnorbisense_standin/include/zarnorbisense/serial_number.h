// The appliance's serial number.
#ifndef ZARNORBISENSE_SERIAL_NUMBER_H
#define ZARNORBISENSE_SERIAL_NUMBER_H

#include <boost/optional.hpp>

#include <string>

namespace ZarnOrbisense::Utils {

inline constexpr const char kSerialNumberPath[] = "/proc/sys/kernel/zarn_serial";

// The first word of the appliance's serial-number file; none when absent.
boost::optional<std::string> GetSerialNumber();

} // namespace ZarnOrbisense::Utils

#endif
