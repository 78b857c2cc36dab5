// The scopes of the command line; each gets the words after its scope word.
#pragma once

#include "application.h"
#include "qorl/hw/v5/hw.h"
#include "qorl/v6/net_interface.h"

namespace qorl::v6 {

namespace InterfaceScope {
// Selects the stack itself from root, type and index, then passes the resulting interfaces to the
// ip and link scopes.
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

namespace IpScope {
// Takes interfaces that InterfaceScope has already created, not the card. The parameters must keep
// matching an action on net_interfaces, because the function is stored in that scope's table.
void run(char const* const* begin, char const* const* end,
         net_interface::net_interfaces& interfaces);
}

namespace LinkScope {
// Reached like IpScope, through the table of InterfaceScope, and bound to the same signature.
void run(char const* const* begin, char const* const* end,
         net_interface::net_interfaces& interfaces);
}

namespace ArpScope {
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

namespace IcmpScope {
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

namespace IgmpScope {
// Accepts fewer stacks than IcmpScope: only the UDP kinds.
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

namespace FilterScope {
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

namespace EthernetFlowControlScope {
void run(char const* const* begin, char const* const* end, hw::v5::core& root,
         Application::StackType type, unsigned int index);
}

}  // namespace qorl::v6
