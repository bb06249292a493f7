#include "unwrap/handlers.h"

namespace korvel::unwrap {

// Not read yet: a winmail.dat is saved as it is.
TUnwrapOutcome UnwrapTnef(TMimePart&, TCarrier, const TUnwrapOptions&) { return {}; }

}  // namespace korvel::unwrap
