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

}  // namespace agent::domain
