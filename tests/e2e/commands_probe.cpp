// The service module exactly as the robot loads it, plus one exported call
// that hands out the instance: the command tests drive it through the host
// and read the per-joint tables that never show on a connection.
#include "service/Instance.cpp"  // the one global instance and its entry table

extern "C" __attribute__((visibility("default"))) Quelbor* QuelborInstance() { return &quelbor; }
