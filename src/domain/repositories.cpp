#include "domain/repositories.h"

namespace agent::domain {

const Error& ErrRecordNotFound() {
  static const Error err("record not found");
  return err;
}

}  // namespace agent::domain
