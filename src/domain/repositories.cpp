/*
 * Each function builds its error on the first call and returns a reference to that same object
 * afterwards.
 */
#include "domain/repositories.h"

namespace agent::domain {

const Error& ErrRecordNotFound() {
  static const Error err("record not found");
  return err;
}

const Error& ErrDatabaseLocked() {
  static const Error err("database is locked");
  return err;
}

const Error& ErrStoreReset() {
  static const Error err("indicator store was reset");
  return err;
}

}  // namespace agent::domain
