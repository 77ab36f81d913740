// Step 4: the business type, chosen from a searchable grid of cards.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  BookOpen,
  Car,
  Coffee,
  Croissant,
  Hammer,
  PawPrint,
  PenTool,
  Pill,
  Shirt,
  ShoppingCart,
  Smartphone,
  Sparkles,
  Store,
  UtensilsCrossed,
  type LucideIcon,
} from 'lucide-react';
import { useSetupStore } from '../useSetupStore';
import { StepActions } from './StepActions';
import { businessTypeIds, businessTypeLabels, type BusinessTypeId } from '../templates';

const typeIcons: Record<BusinessTypeId, LucideIcon> = {
  supermarket: ShoppingCart,
  pharmacy: Pill,
  restaurant: UtensilsCrossed,
  cafe: Coffee,
  clothing: Shirt,
  electronics: Smartphone,
  hardware: Hammer,
  cosmetics: Sparkles,
  stationery: PenTool,
  pet_shop: PawPrint,
  auto_parts: Car,
  mobile_shop: Smartphone,
  bookstore: BookOpen,
  bakery: Croissant,
  general: Store,
};

/** Types whose label contains the search text exactly as typed; all of them for an empty search. */
export function matchingTypes(search: string): BusinessTypeId[] {
  return businessTypeIds.filter((id) => search === '' || businessTypeLabels[id].includes(search));
}

export function BusinessTypeStep() {
  const { t } = useTranslation();
  const businessType = useSetupStore((s) => s.businessType);
  const setBusinessType = useSetupStore((s) => s.setBusinessType);
  const prevStep = useSetupStore((s) => s.prevStep);
  const nextStep = useSetupStore((s) => s.nextStep);
  const [search, setSearch] = useState('');

  return (
    <div data-step="type">
      <h1 className="setup-title">{t('setup.businessType')}</h1>
      <p className="setup-subtitle">{t('setup.businessTypeDesc')}</p>
      <div className="form-group">
        <input
          type="search"
          aria-label={t('setup.businessType')}
          value={search}
          placeholder="ابحث عن نوع نشاطك..."
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      <div
        className="business-type-grid"
        style={{
          gridTemplateColumns: 'repeat(auto-fill, minmax(140px, 1fr))',
          maxHeight: 340,
          overflowY: 'auto',
        }}
      >
        {matchingTypes(search).map((id) => {
          const Icon = typeIcons[id];
          return (
            <button
              key={id}
              type="button"
              data-type={id}
              aria-pressed={businessType === id}
              className={`business-type-card${businessType === id ? ' selected' : ''}`}
              onClick={() => setBusinessType(id)}
            >
              <Icon aria-hidden />
              <span>{businessTypeLabels[id]}</span>
            </button>
          );
        })}
      </div>
      <StepActions onBack={prevStep} onNext={nextStep} nextDisabled={!businessType} />
    </div>
  );
}
