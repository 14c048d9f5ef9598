// Local IDs for chat messages and payloads: short, random, never reused in practice.
import { hex, rand } from '../core/index.js';

const RID_BYTES = 8;

/** A fresh local ID: 8 random bytes as 16 lower-case hex characters. */
export const rid = () => hex(rand(RID_BYTES));
