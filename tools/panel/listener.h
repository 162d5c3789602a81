// The panel's listening socket: the port (the one asked for, or the first
// free one from the default), bound exclusively and not inherited; accepts
// connections and refuses those over the limit at once, without reading
// them. Windows only.
#ifndef ORVELO_PANEL_LISTENER_H
#define ORVELO_PANEL_LISTENER_H

#include "beast.h"

namespace orvelo_panel {

struct State;

class Listener {
  public:
    explicit Listener(State &state);
    // Binds and listens; sets state.port. False, with the reason said,
    // when it cannot.
    bool Listen();
    void Accept();
    void Close();

  private:
    State &state_;
    tcp::acceptor acceptor_;
};

// No child process gets our sockets.
void Not_Inherited(SOCKET socket);

} // namespace orvelo_panel

#endif
