// What other parts of the interface may use of the sync subsystem.
export {
  connectWebSocket,
  disconnectWebSocket,
  reconnectWebSocket,
  isWsConnected,
  onServerEvent,
  type ServerMessage,
  type ServerEventHandler,
} from './websocket';
export { shareInvoiceWhatsApp, invoiceShareText, whatsAppLink } from './share';
