/*
 * Defines the shared e-mail state and the send-now switch, which ServiceQueue resets.
 */
#include "email_sys.h"

TEmailSys EmailSys;

void SetEmailSendNow() { EmailSys.sendNow = true; }
