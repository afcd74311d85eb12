/*
 * Forwards the public decimal separator query to the per-system implementation.
 */
#include "kelra/common/RegionalFormat.h"

#include "LocaleFormat.h"

namespace kelra {

char UserDecimalSeparator()
{
    return detail::decimalSeparator();
}

} // namespace kelra
