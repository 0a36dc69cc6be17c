// The FTP transfer type of a file.
#pragma once

enum class TransferType {
    Binary, // TYPE I
    Text,   // TYPE A
};
