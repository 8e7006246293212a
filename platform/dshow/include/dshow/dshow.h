// The media platform as one include: types, identifiers, result and event codes, format
// blocks, every interface, and the media type helpers.
#pragma once

#include "com/com.h"
#include "dshow/control.h"
#include "dshow/errors.h"
#include "dshow/events.h"
#include "dshow/formats.h"
#include "dshow/guids.h"
#include "dshow/interfaces.h"
#include "dshow/media_type.h"
#include "dshow/qualprop.h"
#include "dshow/registration.h"
#include "dshow/types.h"
#include "dshow/vmr.h"
