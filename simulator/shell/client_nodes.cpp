#include "shell/client_nodes.h"

#include "shell/Unit3.h"

namespace tessivar {

// Client management is not built yet: there is never a client to add,
// delete or free, so these change nothing.
void AddClientNode() {}

void DeleteAllClientNodes() {}

void TForm3::Button1Click() { AddClientNode(); }

void TForm3::Button2Click() {}

}  // namespace tessivar
