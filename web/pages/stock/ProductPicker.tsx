// A product choice that searches as the user types: the field shows the chosen product's name;
// typing lists the first matches of the cashier's product search (active products only), with the
// empty choice on top. Arrow keys move through the list, Enter picks, Escape closes it.
import { useEffect, useRef, useState } from 'react';
import { readSearch } from '../../core/pagedList';
import { useLatest } from '../../core/useLatest';
import { searchOrderProducts, type ProductChoice } from './purchaseOrders';

export const EMPTY_CHOICE_TEXT = '— اختر —';

export function ProductPicker(props: {
  /** The chosen product's name; empty when none is chosen. */
  chosenName: string;
  onPick: (product: ProductChoice | null) => void;
  testId: string;
}) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [matches, setMatches] = useState<ProductChoice[]>([]);
  // Position in the list: 0 is the empty choice, 1.. the matches.
  const [active, setActive] = useState(1);
  const latest = useLatest();
  // A search of the matches is under way.
  const searching = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const isLatest = latest();
    const search = () => {
      searching.current = true;
      searchOrderProducts(text)
        .then(
          (rows) => {
            if (!isLatest()) return;
            setMatches(rows);
            setActive(rows.length ? 1 : 0);
          },
          (e: unknown) => isLatest() && console.error('Product search error:', e),
        )
        .finally(() => {
          if (isLatest()) searching.current = false;
        });
    };
    return readSearch(searching.current, search);
  }, [open, text, latest]);

  useEffect(() => {
    listRef.current?.querySelector(`[data-choice="${active}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [active]);

  const choose = (product: ProductChoice | null) => {
    props.onPick(product);
    setOpen(false);
    setText('');
  };

  const onKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!open) return setOpen(true);
      const last = matches.length;
      setActive((a) => (e.key === 'ArrowDown' ? Math.min(last, a + 1) : Math.max(0, a - 1)));
    } else if (e.key === 'Enter' && open) {
      e.preventDefault();
      choose(active === 0 ? null : matches[active - 1] ?? null);
    } else if (e.key === 'Escape' && open) {
      e.stopPropagation();
      setOpen(false);
      setText('');
    }
  };

  return (
    <div style={{ position: 'relative' }}>
      <input
        data-testid={props.testId}
        role="combobox"
        aria-expanded={open}
        placeholder={EMPTY_CHOICE_TEXT}
        value={open ? text : props.chosenName}
        onFocus={() => {
          setText('');
          setOpen(true);
        }}
        onClick={() => {
          // A field still focused after a pick opens again on a click.
          if (open) return;
          setText('');
          setOpen(true);
        }}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          setText(e.target.value);
          setOpen(true);
        }}
        onKeyDown={onKey}
      />
      {open && (
        <div
          ref={listRef}
          role="listbox"
          data-testid={`${props.testId}-list`}
          className="card"
          style={{ position: 'absolute', insetInlineStart: 0, insetInlineEnd: 0, top: '100%', zIndex: 5, maxHeight: 240, overflowY: 'auto', padding: 4 }}
          // Picking with the mouse must not blur the field first.
          onMouseDown={(e) => e.preventDefault()}
        >
          {[null, ...matches].map((p, i) => (
            <div
              key={p ? p.id : 'none'}
              role="option"
              aria-selected={i === active}
              data-choice={i}
              data-testid={`${props.testId}-option`}
              onClick={() => choose(p)}
              onMouseEnter={() => setActive(i)}
              style={{
                padding: '6px 8px',
                borderRadius: 'var(--radius-sm)',
                cursor: 'pointer',
                background: i === active ? 'var(--bg-hover)' : undefined,
                color: p ? undefined : 'var(--text-muted)',
              }}
            >
              {p ? p.name_ar : EMPTY_CHOICE_TEXT}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
