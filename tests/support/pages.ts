// Walks a keyset-paged list both ways, for tests that compare it with the whole list read at once.
import type { PageRequest } from '../../web/core/keyset';

/**
 * Reads a list page by page from its start to its end, then back from its last row to its start
 * (turned round into list order), `size` rows a page; also reads it again from its middle row on
 * (that row included). Gives the three lists.
 */
export async function walkPages<T>(read: (req: PageRequest<T>) => Promise<T[]>, size: number) {
  const forward: T[] = [];
  for (let page = await read({ limit: size }); ; page = await read({ after: forward[forward.length - 1], limit: size })) {
    forward.push(...page);
    if (page.length < size) break;
  }
  const backward: T[] = [];
  if (forward.length > 0) {
    backward.push(forward[forward.length - 1]);
    for (;;) {
      const page = await read({ before: backward[0], limit: size });
      backward.unshift(...page);
      if (page.length < size) break;
    }
  }
  const middle = forward[Math.floor(forward.length / 2)];
  const fromMiddle = middle === undefined ? [] : await read({ after: middle, inclusive: true, limit: forward.length });
  return { forward, backward, fromMiddle, middleIndex: Math.floor(forward.length / 2) };
}
