// Restaurant mode (setting `business_type` "restaurant" or "cafe") and the tables board's state.
import { create } from 'zustand';
import { getConfigSync } from './config';

export interface RestaurantTable {
  id: number;
  status?: string;
  [field: string]: unknown;
}

interface RestaurantState {
  isRestaurantMode: boolean;
  tables: RestaurantTable[];
  activeOrders: unknown[];
  selectedTableId: number | null;
  checkRestaurantMode: () => boolean;
  setTables: (list: RestaurantTable[]) => void;
  setActiveOrders: (list: unknown[]) => void;
  selectTable: (id: number | null) => void;
  updateTableStatus: (id: number, status: string) => void;
}

const RESTAURANT_TYPES = ['restaurant', 'cafe'];

export const useRestaurantStore = create<RestaurantState>((set) => ({
  isRestaurantMode: false,
  tables: [],
  activeOrders: [],
  selectedTableId: null,
  checkRestaurantMode: () => {
    const on = RESTAURANT_TYPES.includes(getConfigSync('business_type', ''));
    set({ isRestaurantMode: on });
    return on;
  },
  setTables: (list) => set({ tables: list }),
  setActiveOrders: (list) => set({ activeOrders: list }),
  selectTable: (id) => set({ selectedTableId: id }),
  updateTableStatus: (id, status) =>
    set((s) => ({ tables: s.tables.map((t) => (t.id === id ? { ...t, status } : t)) })),
}));
