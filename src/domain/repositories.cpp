#include "domain/repositories.h"

namespace agent {

const Error& ErrRecordNotFound() {
  static const Error err("record not found");
  return err;
}

}  // namespace agent
