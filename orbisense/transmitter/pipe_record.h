// What the main process and the worker share: the fixed-size records on the
// pipes between them, the bounded wait for one, and their descriptors' set-up.
#ifndef ZARN_ORBISENSE_PIPE_RECORD_H
#define ZARN_ORBISENSE_PIPE_RECORD_H

#include <json/value.h>

#include <cstddef>
#include <string>

#include "zarn/owners.h"

// One record on the pipes between main and worker: JSON text, NUL-filled.
inline constexpr std::size_t kPipeRecordBytes = 2048;

// Readable within half a second.
bool WaitReadable(int fd);
bool WritePipeRecord(int fd, const ::Json::Value &value);
// ended, when given, is set once the writer has gone (nothing more to read).
bool ReadPipeRecord(int fd, ::Json::Value &value, bool *ended = nullptr);
bool SetNonBlocking(int fd);
// Closes now and forgets the descriptor; a failed close is logged.
void CloseFd(zarn::UniqueFd &fd);

// The record as text with its token hidden, for the log.
std::string RecordForLog(const ::Json::Value &record);
// A ticket record the daemon can act on: an object with a token that fits
// a header and an array of app names.
bool IsTicketRecord(const ::Json::Value &record);

// Text from the web API or a record, as it may be printed: bounded.
std::string CutForLog(const std::string &s);
// v[key] is the bool true.
bool IsTrue(const ::Json::Value &v, const char *key);

#endif
