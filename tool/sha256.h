// SHA-256 and HMAC-SHA256, shared by GOURLO-CONFIG and the door program.
#pragma once
