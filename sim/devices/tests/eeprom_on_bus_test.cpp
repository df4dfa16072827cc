// The EEPROM API suite against the model itself, driven through the bus.
#include "bus_port.h"

namespace tolvenor::devices::test {

INSTANTIATE_TEST_SUITE_P(Model, EepromApi, ::testing::Values(bus_backend()), backend_name);

} // namespace tolvenor::devices::test
