#pragma once
// The stand-in browser's frames: its page drawn as a PNG, and base64 for the protocol.

#include <string>

struct Rgb
{
    unsigned char r, g, b;
};

// The page: colour everywhere but an 8 by 8 marker square (255, 0, 128) at the top left, so a
// frame upside down or mirrored shows.
std::string PagePng(int width, int height, Rgb colour);

std::string Base64(const std::string& bytes);
