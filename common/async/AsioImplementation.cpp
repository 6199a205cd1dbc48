// Asio's implementation, compiled once for the whole project. Every other
// file is built with ASIO_SEPARATE_COMPILATION and sees only declarations,
// so including <asio.hpp> no longer compiles the event loop, sockets and
// error categories again in each file.
#include <asio/impl/src.hpp>
