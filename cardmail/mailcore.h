#pragma once

// Version of our own mail code, named in the X-Library header of sent messages.
#define VELMORA_MAIL_LIBRARY "Velmora Mail"
