// The wake holder's test rig, shared with the holder's own tests.
#include "providers/wake_provider_fixture.cpp"
