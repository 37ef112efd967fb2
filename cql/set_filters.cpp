#include "cql/set_filters.h"

#include "cql/run_state.h"

namespace cql {

CQL_DEFINE_CLONE(AnyNode)

}  // namespace cql
