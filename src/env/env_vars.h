// Variables of the boot environment's working copy: lookup, set and listing.
// Every successful env_assign is on flash when it returns.
#ifndef UPDATE_ENV_ENV_VARS_H_
#define UPDATE_ENV_ENV_VARS_H_

#include "env/env_store.h"

// If `str` ("name=value") is the variable `name`, returns its value (inside
// `str`); otherwise nullptr.
const char* env_name_match(const char* name, const char* str);

// The value of `name` inside the working copy, or nullptr when absent or
// when the list is not terminated. Valid until the next set.
const char* env_lookup(const EnvStore& env, const char* name);

// Sets `name` to `value` and saves the environment to flash. 0 or -1.
int env_assign(EnvStore& env, const char* name, const char* value);

// Sets `name` to `value` in the working copy only; env_commit() saves.
// 0 or -1 (not terminated, overflow), with the messages of env_assign.
int env_set(EnvStore& env, const char* name, const char* value);
// Stores the CRC and saves the working copy to both flash copies. 0 or -1
// ("Error: can't write fw_env to flash" printed).
int env_commit(EnvStore& env);

// Prints every variable, one "name=value" a line. 0, or -1 when the list is
// not terminated.
int hs_printenv(const EnvStore& env);

#endif  // UPDATE_ENV_ENV_VARS_H_
