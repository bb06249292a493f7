#include "unwrap/handlers.h"

namespace korvel::unwrap {

TUnwrapOutcome UnwrapSmime(TMimePart&, TCarrier, const TUnwrapOptions&) { return {}; }

}  // namespace korvel::unwrap
