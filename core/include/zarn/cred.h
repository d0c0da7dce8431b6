/* Credential switching. */
#ifndef ZARN_CRED_H
#define ZARN_CRED_H

#include <pwd.h>
#include <stdbool.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* Each returns 1 when switched, 0 when not; failures go to syslog (LOG_AUTH),
 * the error record is left alone. With effective only, real and saved ids
 * stay so the process can return to root later. */
int ResetCredentials(bool effectiveOnly, struct passwd pw);
int ResetCredentialsByName(const char *name, bool effectiveOnly);
int ResetCredentialsByExecutable(const char *path, bool followLinks);
/* The same without regaining root first. */
int ResetCredentialsByNameInternal(const char *name, bool effectiveOnly);
int ResetCredentialsByExecutableInternal(const char *path, bool followLinks);

#ifdef __cplusplus
}

int ResetCredentialsByName(const std::string &name, bool effectiveOnly);
int ResetCredentialsByExecutable(const std::string &path, bool followLinks);
int ResetCredentialsByNameInternal(const std::string &name, bool effectiveOnly);
int ResetCredentialsByExecutableInternal(const std::string &path, bool followLinks);
#endif

#endif
