#include "unwrap/handlers.h"

namespace korvel::unwrap {

TUnwrapOutcome UnwrapOpenPgp(TMimePart&, TCarrier, const TUnwrapOptions&) { return {}; }

}  // namespace korvel::unwrap
