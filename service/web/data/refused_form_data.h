#pragma once
// Page data of a form shown again after its action was refused: the fields
// as they were typed, for the page's script to put back.
#include "platform/http/js_writer.h"

struct RefusedForm;

// "var refusedform = [[name,text],...];" in posted order, or
// "var refusedform = null;" without a form (null).
Js WriteRefusedFormJs(const RefusedForm* form);
