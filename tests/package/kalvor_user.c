/* Uses the library through its installed headers: its version, a client
 * object created, asked for its state and freed. Exits 0 when each step
 * did what its header says. */
#include <stdio.h>
#include <string.h>

#include "kalvor/kalvor.h"

int main(void) {
    i16 code = 0, value = 0;
    u32 state = 0;
    StackCreateParams create;
    memset(&create, 0, sizeof create);
    create.u32AppFlag = APP_CLIENT;
    KalvorObject *client = KalvorCreate(&create, &code, &value);
    if (!client || GetKalvorObjectStatus(client, &state, &value) != 0 || state != OBJECT_STATE_CREATED) {
        fprintf(stderr, "create failed: %d %d\n", code, value);
        return 1;
    }
    if (KalvorFree(client, &value) != 0) {
        fprintf(stderr, "free failed: %d\n", value);
        return 1;
    }
    printf("kalvor %s\n", KalvorGetLibraryVersion());
    return 0;
}
